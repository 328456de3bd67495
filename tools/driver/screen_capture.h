// Pixels of what another process shows: the screen is the only surface the
// driver can read across processes under Wine (PrintWindow and icon handles
// do not cross), so screenshots and icon recognition both start here.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, top row first
};

// Copies a rectangle in screen coordinates from the screen.
bool CaptureScreen(const RECT& area, Image& image);

// Draws a system icon of our own process onto a background colour, at its
// default size, in an image of the given size.
Image RenderIcon(HICON icon, int width, int height, uint32_t background);

// Writes a 24-bit bottom-up BMP; false when the file cannot be written.
bool WriteBmp(const std::wstring& path, const Image& image);
