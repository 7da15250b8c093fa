#pragma once
// COM, as the product uses it.

#include "combaseapi.h"
