// The one message box. It is modal and waits for its OK button, so tests
// never reach it: they replace the operation (see the fault seam).
#include "backend.h"

#include <windows.h>

namespace plat::win32 {

void messageBox(const char *text, const char *caption) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

} // namespace plat::win32
