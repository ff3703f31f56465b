// The program's name and version, shown in its title bar and by qvpatch
// --version. A plain #define: windres reads this file too.
#ifndef QV_VERSION_H
#define QV_VERSION_H

#define QV_APP_TITLE "Quorvantis v1.03a"

#endif
