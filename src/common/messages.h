// The stub's texts by slot number, and the main dialog template in slot 52.
#pragma once
#include <stdint.h>

enum MessageSlot {
    MsgIncomplete = 0,
    MsgInsertDisk = 1,
    MsgUnsafeName = 2,
    MsgDeviceName = 3,
    MsgBadDiskLabel = 4,
    MsgNoPassword = 5,
    MsgWrongPassword = 6,
    MsgKeywordNoAuto = 7,
    MsgSetupTitle = 8,
    MsgKeywordAuto = 9,
    MsgNeedsWindows95 = 10,
    MsgAskAbort = 11,
    MsgFolderRefused = 12,
    MsgUnzipAborted = 13,
    MsgNoTempFolder = 14,
    MsgCannotRun = 15,
    MsgOverwrite = 16,
    MsgNoFolder = 17,
    MsgFilesUnzipped = 21,
    MsgDescription = 22,
    MsgArchiverMissing = 27,
    MsgCannotCreateFile = 28,
    MsgBadMethod = 29,
    MsgBadCrc = 30,
    MsgBadHeader = 31,
    MsgCannotCreateFolder = 32,
    MsgUnzipping = 34,
    MsgWriteError = 35,
    MsgReadError = 36,
    MsgSeekError = 37,
    MsgHelp = 38,
    MsgDamaged = 39,
    MsgAbout = 43,
    MsgBadDrive = 45,
    MsgBrowseTitle = 48,
    MsgTempFolder = 49,
    MsgNameTooLong = 50,
    MsgThisFile = 51,
    MsgMainDialog = 52,
};

// The slot's first byte; texts are zero-terminated. No range check: slots
// are constants in the callers. Valid from UnpackMessages to the teardown.
const char* MessageText(int slot);
