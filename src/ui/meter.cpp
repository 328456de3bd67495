// The "Meter" control: a two-coloured bar with the status text drawn across
// it, light on the filled part and dark on the rest. It only displays; the
// run moves it. The main dialog holds the one meter there is, so its range
// and position are kept here rather than in window words of its own.
#include "ui/meter.h"
#include "common/messages.h"
#include "engine/engine_state.h"
#include "engine/format.h"
#include "engine/output.h"
#include "ui/dialog_state.h"

namespace {

WORD meterRange, meterPosition;

// A 6-point font for the display, made anew for each paint.
HFONT SelectMeterFont(HDC deviceContext) {
    // The paint context is the display's: it gives the display's pixels
    // per inch without a context of its own (and two imports fewer).
    int pixelsPerInch = GetDeviceCaps(deviceContext, LOGPIXELSY);
    LOGFONTA attributes = {};
    attributes.lfHeight = pixelsPerInch * -6 / 72;
    attributes.lfCharSet = dialog.fontCharset;
    const char face[] = "MS Sans Serif";
    for (unsigned i = 0; i < sizeof face; i++)
        attributes.lfFaceName[i] = face[i];
    HFONT font = CreateFontIndirectA(&attributes);
    if (!font)
        return nullptr;
    return static_cast<HFONT>(SelectObject(deviceContext, font));
}

void RestoreMeterFont(HDC deviceContext, HFONT previousFont) {
    if (!previousFont)
        return;
    if (HGDIOBJ meterFont = SelectObject(deviceContext, previousFont))
        DeleteObject(meterFont);
}

void DrawPart(HDC deviceContext, int x, int y, const RECT& part, const char* text, int background,
              int foreground) {
    SetBkColor(deviceContext, GetSysColor(background));
    SetTextColor(deviceContext, GetSysColor(foreground));
    int length = 0;
    while (text[length])
        length++;
    ExtTextOutA(deviceContext, x, y, ETO_OPAQUE | ETO_CLIPPED, &part, text, length, nullptr);
}

void Paint(HWND meter) {
    int range = meterRange;
    int position = meterPosition;
    if (range == 0) {
        range = 1;
        position = 0;
    }
    char text[StatusTextSize];
    FormatStatusText(text);
    PAINTSTRUCT paint;
    HDC deviceContext = BeginPaint(meter, &paint);
    HFONT previousFont = SelectMeterFont(deviceContext);
    SetTextAlign(deviceContext, TA_CENTER | TA_TOP);
    RECT client;
    GetClientRect(meter, &client);
    int width = client.right, height = client.bottom;
    int split = width * position / range;
    SIZE letter;
    int textX = width / 2, textY = 0;
    RECT filled = {0, 0, split, height};
    if (GetTextExtentPoint32A(deviceContext, "X", 1, &letter)) {
        // A quarter of the free height above the text, not a half.
        textY = (height - letter.cy) / 4;
        DrawPart(deviceContext, textX, textY, filled, text, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT);
    }
    if (split < width) {
        RECT empty = {split, 0, width, height};
        DrawPart(deviceContext, textX, textY, empty, text, COLOR_HIGHLIGHTTEXT, COLOR_HIGHLIGHT);
    }
    RestoreMeterFont(deviceContext, previousFont);
    EndPaint(meter, &paint);
}

void Store(HWND meter, WORD* field, WPARAM value) {
    *field = static_cast<WORD>(value);
    InvalidateRect(meter, nullptr, FALSE);
    UpdateWindow(meter);
}

LRESULT CALLBACK MeterProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MeterSetRange:
        Store(meter, &meterRange, wParam);
        return 0;
    case MeterGetRange:
        return meterRange;
    case MeterSetPos:
        Store(meter, &meterPosition, wParam);
        return 0;
    case MeterGetPos:
        return meterPosition;
    case WM_CREATE:
        SendMessageA(meter, MeterSetRange, 100, 0);
        SendMessageA(meter, MeterSetPos, 50, 0);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_PAINT:
        Paint(meter);
        return 0;
    }
    return DefWindowProcA(meter, message, wParam, lParam);
}

} // namespace

void RegisterMeterClass(HINSTANCE module) {
    WNDCLASSA meterClass = {};
    meterClass.style = CS_HREDRAW | CS_VREDRAW;
    meterClass.lpfnWndProc = MeterProc;
    meterClass.hInstance = module;
    meterClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    meterClass.lpszClassName = "Meter";
    RegisterClassA(&meterClass);
}

void FormatStatusText(char* buffer) {
    FormatText(buffer, StatusTextSize, MessageText(MsgUnzipping), BaseName(extract.outputName));
}
