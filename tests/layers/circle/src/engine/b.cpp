// Needs a: a circle.
#include "engine/a.h"
