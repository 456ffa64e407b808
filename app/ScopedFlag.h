// The window's guards use the component's scoped flag.
#pragma once

#include "component/ScopedFlag.h"
