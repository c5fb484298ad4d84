// The plug-in's identity for the host.
#include "sdk/qelsdk.h"

QELSDK_DLL_EXPORTS("Qelvane", 2515)
