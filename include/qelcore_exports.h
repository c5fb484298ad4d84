/*
 * Every export of qelcore, one line each:
 *
 *   QEL_EXPORT(name, result type, (argument types), bound)
 *
 * `bound` is 1 for the exports the study plug-in binds, which come first and in the order it
 * looks them up, and 0 for the others. Include this file with QEL_EXPORT defined to expand the
 * list (it undefines QEL_EXPORT at the end). Tools read it as text: each entry is one line that
 * starts with "QEL_EXPORT(" and holds no other parenthesis than the argument list's, e.g. for a
 * Windows .def file or a check of a binary's exports; CMake reads the names into the variable
 * QEL_CORE_EXPORTS. The declarations, with what each function does and returns, are in
 * qelcore.h; the library's build checks that both agree.
 */
#ifndef QEL_EXPORT
#error "define QEL_EXPORT(name, result, args, bound) before including qelcore_exports.h"
#endif

QEL_EXPORT(initEngine, int32_t, (void), 1)
QEL_EXPORT(closeEngine, int32_t, (int32_t), 1)
QEL_EXPORT(addQuote, int32_t, (int32_t, double, double, double, double, int32_t), 1)
QEL_EXPORT(updateQuote, int32_t, (int32_t, double, double, double, double, int32_t), 1)
QEL_EXPORT(getQuoteCount, int32_t, (int32_t), 1)
QEL_EXPORT(checkForPivot, int32_t, (int32_t), 1)
QEL_EXPORT(getPivotCount, int32_t, (int32_t), 1)
QEL_EXPORT(primaryScan, int32_t, (int32_t), 1)
QEL_EXPORT(secondaryScan, int32_t, (int32_t), 1)
QEL_EXPORT(getPartialCount, int32_t, (int32_t), 1)
QEL_EXPORT(getConfirmedCount, int32_t, (int32_t), 1)
QEL_EXPORT(getPendingCount, int32_t, (int32_t), 1)
QEL_EXPORT(getPotentialCount, int32_t, (int32_t), 1)
QEL_EXPORT(requestPattern, int32_t, (int32_t, int32_t, int32_t), 1)
QEL_EXPORT(requestPatternItem, double, (int32_t, int32_t), 1)
QEL_EXPORT(getPrettyBCAB, double, (int32_t, double, double), 1)
QEL_EXPORT(getPrettyBAXA, double, (int32_t, double, double, double), 1)
QEL_EXPORT(getPrettyCDBC, double, (int32_t, double, double), 1)
QEL_EXPORT(getPrettyDEDA, double, (int32_t, double, double, double), 1)
QEL_EXPORT(getPrettyDEDC, double, (int32_t, double, double, double), 1)
QEL_EXPORT(setBooleanParams, int32_t, (int32_t, const double*), 1)
QEL_EXPORT(setNonBooleanParams, int32_t, (int32_t, const double*), 1)
QEL_EXPORT(getConfirmedAlert, int32_t, (int32_t), 1)
QEL_EXPORT(getPendingAlert, int32_t, (int32_t), 1)
QEL_EXPORT(initKRI, int32_t, (int32_t), 1)
QEL_EXPORT(closeKRI, int32_t, (int32_t), 1)
QEL_EXPORT(addKRIQuote, int32_t, (int32_t, double, double, double, double), 1)
QEL_EXPORT(updateKRIQuote, int32_t, (int32_t, double, double, double, double), 1)
QEL_EXPORT(getKRI, double, (int32_t), 1)
QEL_EXPORT(getKRIDot, double, (int32_t), 1)
QEL_EXPORT(initDorn, int32_t, (int32_t), 1)
QEL_EXPORT(closeDorn, int32_t, (int32_t), 1)
QEL_EXPORT(addDornQuote, int32_t, (int32_t, double, double, double, double), 1)
QEL_EXPORT(updateDornQuote, int32_t, (int32_t, double, double, double, double), 1)
QEL_EXPORT(getDornRS, double, (int32_t), 1)
QEL_EXPORT(getDornCSH, double, (int32_t), 1)
QEL_EXPORT(getDornCSL, double, (int32_t), 1)
QEL_EXPORT(getDornBullBearState, int32_t, (int32_t), 1)
QEL_EXPORT(initTolm, int32_t, (int32_t), 1)
QEL_EXPORT(closeTolm, int32_t, (int32_t), 1)
QEL_EXPORT(addTolmQuote, int32_t, (int32_t, double, double, double, double), 1)
QEL_EXPORT(updateTolmQuote, int32_t, (int32_t, double, double, double, double), 1)
QEL_EXPORT(getTolmRS, double, (int32_t), 1)
QEL_EXPORT(getTolmCSH, double, (int32_t), 1)
QEL_EXPORT(getTolmCSL, double, (int32_t), 1)
QEL_EXPORT(getTolmBullBearState, int32_t, (int32_t), 1)
QEL_EXPORT(setCurrentBar, int32_t, (int32_t, int32_t), 0)
QEL_EXPORT(requestPatternJSON, const char16_t*, (int32_t, int32_t, int32_t), 0)
QEL_EXPORT(getRawKRI, double, (int32_t), 0)
QEL_EXPORT(getTolmAlertState, int32_t, (int32_t), 0)
QEL_EXPORT(getDornAlertState, int32_t, (int32_t), 0)

#undef QEL_EXPORT
