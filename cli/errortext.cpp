/*
 * Turns the four error codes listed here into a fixed text and leaves any other code to the
 * caller.
 */
#include "cli/errortext.h"

#include "engine/fileio.h"

#include <stdio.h>

bool FileLayerErrorText(uint32_t code, char *out, size_t size)
{
    const char *text = nullptr;
    if (code == FILE_ERROR_NOT_REGULAR)
        text = "not a regular file";
    else if (code == FILE_ERROR_BUSY)
        text = "busy: another qvpatch or the window is writing it";
    else if (code == FILE_ERROR_SIZE_CHANGED)
        text = "its size changed during the run (another program cut or extended it); "
               "nothing was written past its old end";
    else if (code == FILE_ERROR_BYTES_CHANGED)
        text = "bytes about to be written no longer held what was read there (another program "
               "wrote them); nothing was written over them";
    // For an unknown code out is not written, so a caller may use it only after true. A text
    // longer than size is cut and still terminated.
    if (text)
        snprintf(out, size, "%s", text);
    return text != nullptr;
}
