// A program that does nothing but has the stub's imports (one function from
// each of its four system DLLs). What Wine loads for it from the program's
// folder is what any such program gets before its first instruction: the
// DLL-planting test leaves those names out.
#include <windows.h>

extern "C" void IdleEntry() {
    // Referenced so that each DLL is imported; none of them is called.
    const void* volatile imports[] = {
        reinterpret_cast<const void*>(&MessageBoxA),
        reinterpret_cast<const void*>(&CreateFontIndirectA),
        reinterpret_cast<const void*>(&RegQueryValueA),
    };
    (void)imports;
    ExitProcess(0);
}
