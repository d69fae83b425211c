/*
 * Hands the host a list of one, the fresh-air provider, made anew on each call.
 */
#include "get_providers.h"

#include "orvo_freshair_provider.h"

std::vector<std::shared_ptr<Provider>> get_providers() {
    std::vector<std::shared_ptr<Provider>> providers;
    std::shared_ptr<Provider> provider = std::make_shared<OrvoFreshAirProvider>();
    providers.push_back(std::move(provider));
    return providers;
}
