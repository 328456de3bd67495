// The parameter record in the stub's initialised data. The builder finds it
// by its marker and fills it in the file; the stub only reads it. This file
// is compiled without link-time optimisation, so that no reader elsewhere
// can see the placeholder values and fold them into constants.
#include "common/sfx_record.h"

__attribute__((section(".data"), used)) SfxParamRecord sfxRecord = {
    {'T', 'K', 'V', 0x01, 's', 'f', 'x', 0x02}, 0, 0, 0, 0, 0, 0, {}, 0, {}, 0, {}};
