// An engine file that reaches up into the user interface.
#include "ui/dialog.h"
