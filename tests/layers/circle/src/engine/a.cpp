// Needs b.
#include "engine/b.h"
