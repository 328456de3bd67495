// A hook DLL that measures a static control's text inside the process that
// owns the control. A font handle means nothing in another process (Wine 8
// keeps GDI objects per process and answers another process's WM_GETFONT
// with 0), so the driver hooks the owner's thread with this DLL, which Wine
// then loads there, and sends the control the registered message below. The
// hook answers through window properties, which any process may read.
#include <windows.h>

#include "measure_hook.h"

namespace {

// The registered message that asks for a measurement; looked up once, when
// the DLL is loaded, not for every message the hooked thread receives.
UINT measureRequest;

// Stores a non-negative number so that 0 still means "not stored".
void Answer(HWND control, const wchar_t* name, LONG value) {
    SetPropW(control, name, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value) + 1));
}

// The text as the static control lays it out: its own font, its client
// width, and the drawing flags its styles ask for.
void Measure(HWND control, WPARAM sequence) {
    wchar_t text[1024];
    int length = GetWindowTextW(control, text, 1024);
    RECT client;
    GetClientRect(control, &client);
    LONG style = GetWindowLongW(control, GWL_STYLE);
    UINT flags = DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS;
    if (style & SS_NOPREFIX)
        flags |= DT_NOPREFIX;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HDC deviceContext = GetDC(control);
    HGDIOBJ previous = font ? SelectObject(deviceContext, font) : nullptr;
    RECT extent = {0, 0, client.right, 0};
    DrawTextW(deviceContext, text, length, &extent, flags);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(deviceContext, &metrics);
    // Line breaks and tabs are layout, not glyphs.
    static WORD glyphs[1024]; // static: the DLL has no stack probes for a larger frame
    LONG missing = 0;
    if (GetGlyphIndicesW(deviceContext, text, length, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == static_cast<DWORD>(length))
        for (int i = 0; i < length; i++)
            missing += text[i] >= 0x20 && glyphs[i] == 0xFFFF;
    if (previous)
        SelectObject(deviceContext, previous);
    ReleaseDC(control, deviceContext);
    Answer(control, kMeasuredWidth, extent.right);
    Answer(control, kMeasuredHeight, extent.bottom);
    Answer(control, kMeasuredLineHeight, metrics.tmHeight);
    Answer(control, kMeasuredMissingGlyphs, missing);
    // Last, so that the driver sees a complete answer to its own request.
    Answer(control, kMeasuredSequence, static_cast<LONG>(sequence));
}

} // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK MeasureHook(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && measureRequest && call->message == measureRequest)
        Measure(call->hwnd, call->wParam);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

extern "C" BOOL WINAPI MeasureEntry(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        measureRequest = RegisterWindowMessageW(kMeasureMessage);
    return TRUE;
}
