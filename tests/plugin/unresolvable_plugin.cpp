// A plug-in that asks its host for a framework function no host defines:
// what orvo-host must refuse with the loader's own reason.
extern "C" void framework_function_no_host_defines();

extern "C" __attribute__((visibility("default"))) void get_providers() {
    framework_function_no_host_defines();
}
