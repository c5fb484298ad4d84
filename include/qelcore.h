/*
 * qelcore: the Qelvane calculation library.
 *
 * A flat C interface over four families of engines (pattern engines, RSI Tolm, Dorn RSI,
 * Kirrane). Each engine is named by a small integer handle, the slot number of its family's
 * table; a closed slot is reused by the next init of that family. Every function may be called
 * from any thread; each family serialises its own calls. No function raises: every failure is
 * a result code, listed beside each function.
 */
#ifndef QELCORE_H
#define QELCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QEL_API
#if defined(_WIN32) && defined(QEL_BUILDING_CORE)
#define QEL_API __declspec(dllexport)
#elif defined(_WIN32)
#define QEL_API __declspec(dllimport)
#else
#define QEL_API __attribute__((visibility("default")))
#endif
#endif

/* ---- Pattern engines -------------------------------------------------------------------- */
/* QEL-PATTERN-ENGINE-EXPORTS */

/* ---- Oscillator engines ----------------------------------------------------------------- */
/* QEL-OSCILLATOR-EXPORTS */

#ifdef __cplusplus
}
#endif

#endif /* QELCORE_H */
