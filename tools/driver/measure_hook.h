// What the driver and its measuring hook DLL (measure_hook.cpp) agree on:
// the request message and the window properties that carry the answer, each
// stored as the value plus 1.
#pragma once

// Sent to a static control with a sequence number as wParam.
constexpr const wchar_t* kMeasureMessage = L"LumbraMeasureText";
// The answer: the text's word-wrapped extent at the control's client width
// in the control's font, that font's line height, how many of the text's
// characters the font has no glyph for (drawn as empty boxes), and the
// request's sequence number, stored last.
constexpr const wchar_t* kMeasuredWidth = L"LumbraTextWidth";
constexpr const wchar_t* kMeasuredHeight = L"LumbraTextHeight";
constexpr const wchar_t* kMeasuredLineHeight = L"LumbraLineHeight";
constexpr const wchar_t* kMeasuredMissingGlyphs = L"LumbraMissingGlyphs";
constexpr const wchar_t* kMeasuredSequence = L"LumbraMeasured";
