// Reads screen pixels into memory and writes them out as BMP files; see the
// header for why the screen is the source.
#include "screen_capture.h"

#include <cstdio>
#include <cstring>

namespace {

// A 32-bit top-down DIB section selected into a memory DC; the bits are
// 0x00RRGGBB words, which is what Image holds.
struct DibCanvas {
    // The handles start null so that the destructor can tell which creation steps succeeded.
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint32_t* bits = nullptr;

    // A negative height makes the rows top-down, so bits[0] is the top-left pixel and rows follow
    // in Image order. like is used only to create a compatible memory DC.
    DibCanvas(HDC like, int width, int height) {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc = CreateCompatibleDC(like);
        void* raw = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &raw, nullptr, 0);
        bits = static_cast<uint32_t*>(raw);
        // The bitmap is selected only if it was created; otherwise previous stays null and the
        // destructor skips restoring it.
        if (bitmap)
            previous = SelectObject(dc, bitmap);
    }
    // The original object is restored before DeleteObject, because GDI does not delete a bitmap
    // still selected into a DC.
    ~DibCanvas() {
        if (previous)
            SelectObject(dc, previous);
        if (bitmap)
            DeleteObject(bitmap);
        if (dc)
            DeleteDC(dc);
    }
    bool ok() const { return dc && bitmap && bits; }
    // GdiFlush makes pending GDI drawing reach the bits before they are read. The mask drops the
    // unused top byte. width and height must be the ones given to the constructor.
    void CopyTo(Image& image, int width, int height) const {
        GdiFlush();
        image.width = width;
        image.height = height;
        image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = bits[i] & 0xFFFFFF;
    }
};

} // namespace

// area is in screen coordinates. An empty or inverted area returns false, and image is filled only
// when BitBlt succeeds.
bool CaptureScreen(const RECT& area, Image& image) {
    int width = area.right - area.left;
    int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    bool done = false;
    {
        // The canvas lives in its own scope, so its DC is deleted before the screen DC is
        // released.
        DibCanvas canvas(screen, width, height);
        if (canvas.ok() && BitBlt(canvas.dc, 0, 0, width, height, screen, area.left, area.top, SRCCOPY)) {
            canvas.CopyTo(image, width, height);
            done = true;
        }
    }
    ReleaseDC(nullptr, screen);
    return done;
}

// The background, given as 0x00RRGGBB, is filled first so transparent parts of the icon show it.
// Zero sizes make DrawIconEx draw the icon at its own size from the top-left. If the canvas fails,
// a default-constructed Image is returned.
Image RenderIcon(HICON icon, int width, int height, uint32_t background) {
    Image image;
    HDC screen = GetDC(nullptr);
    {
        DibCanvas canvas(screen, width, height);
        if (canvas.ok()) {
            for (int i = 0; i < width * height; ++i)
                canvas.bits[i] = background;
            DrawIconEx(canvas.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
            canvas.CopyTo(image, width, height);
        }
    }
    ReleaseDC(nullptr, screen);
    return image;
}

bool WriteBmp(const std::wstring& path, const Image& image) {
    // Rows of 3 bytes per pixel, padded to 4 bytes, bottom row first.
    uint32_t rowSize = (static_cast<uint32_t>(image.width) * 3 + 3) & ~3u;
    uint32_t dataSize = rowSize * static_cast<uint32_t>(image.height);
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    file.bfType = 0x4D42; // "BM"
    // The pixel data follows the two headers directly (14 + 40 = 54 bytes), with no palette.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + dataSize;
    info.biSize = sizeof info;
    info.biWidth = image.width;
    // A positive height marks the rows as bottom-up, which matches the writing loop below.
    info.biHeight = image.height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = dataSize;

    FILE* out = _wfopen(path.c_str(), L"wb");
    if (!out)
        return false;
    bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1;
    std::vector<uint8_t> row(rowSize, 0);
    // Writing stops at the first failed write. Padding bytes stay zero because each row overwrites
    // only its first width * 3 bytes.
    for (int y = image.height - 1; ok && y >= 0; --y) {
        const uint32_t* src = &image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width)];
        for (int x = 0; x < image.width; ++x) {
            row[static_cast<size_t>(x) * 3 + 0] = static_cast<uint8_t>(src[x]);       // blue
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>(src[x] >> 8);  // green
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(src[x] >> 16); // red
        }
        ok = std::fwrite(row.data(), rowSize, 1, out) == 1;
    }
    // The file is always closed; the result is true only when every write and the close succeed.
    return std::fclose(out) == 0 && ok;
}
