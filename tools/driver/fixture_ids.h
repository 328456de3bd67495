// Control ids of the fixture's dialog, shared by its code and its resource
// script; the self-test names the same numbers.
#pragma once

#define IDD_FIXTURE 100
#define IDC_LABEL 101
#define IDC_NAME 102
#define IDC_REMEMBER 103
#define IDC_PING 104
#define IDC_BUSY 105
#define IDC_OFF 106
#define IDC_STATUS 107
#define IDC_HIDDEN 108
