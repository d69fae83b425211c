#pragma once

// Types of the host framework keep default visibility even when a plug-in is
// built with hidden visibility: the host must see their type information to
// dynamic_cast the objects a plug-in hands over.
#define TAVO_API __attribute__((visibility("default")))
