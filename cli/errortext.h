// The words for the file layer's own error codes (engine/fileio.h), which
// no system knows; both platforms' SystemErrorText ask here first.
#ifndef QV_CLI_ERRORTEXT_H
#define QV_CLI_ERRORTEXT_H

#include <stddef.h>
#include <stdint.h>

// False when code is the system's.
bool FileLayerErrorText(uint32_t code, char *out, size_t size);

#endif
