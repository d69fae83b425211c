#pragma once
// The plug-in's sources name the framework's headers one by one; this
// framework has them all in one.
#include "minimal_framework.h"
