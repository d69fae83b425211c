/*
 * Allocates a new device on each create, so no two calls share one.
 */
#include "orvo_freshair_provider.h"

#include "orvo_freshair.h"

OrvoFreshAirProvider::~OrvoFreshAirProvider() = default;

TavoSPDevice* OrvoFreshAirProvider::create() const { return new OrvoFreshAir(); }
