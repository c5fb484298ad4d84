#pragma once
// The rule set of a pattern engine: ratio tables and every test that decides whether pivots
// form a pattern, where it completes and what its targets are. The rules read the engine's
// settings record and ask the engine that owns them (duplicate checks, pivot and bar queries);
// they return verdicts, and the engine stores what they found. Both locks are recursive.
#include <array>
#include <cstdint>
#include <mutex>

#include "model/qelRecords.h"
#include "model/qelRecursiveLock.h"

class QELEngineServices;

class QELPatternsCL {
 public:
  QELPatternsCL();
  ~QELPatternsCL();
  QELPatternsCL(const QELPatternsCL&) = delete;
  QELPatternsCL& operator=(const QELPatternsCL&) = delete;

  QELEngineServices* parent = nullptr;  // the owning engine, not owned
  mutable qel::RecursiveLock critX;

  // Ratio tables (filled once when the engine is created).
  void initializeReciprocals(QELEngineRecord& data);
  void initializeMWRatios(QELEngineRecord& data);
  // The first row with this ID; a zero record (ID 0) when there is none.
  MWRatio getMWRatios(int32_t id, const QELEngineRecord& data) const;
  // The row itself, or nullptr; for the rules, which hold the lock already.
  static const MWRatio* findMWRatios(int32_t id, const QELEngineRecord& data);
  double getRatio(double bcab, const QELEngineRecord& data) const;
  double getReciprocal(double bcab, const QELEngineRecord& data) const;
  double getReciprocalAlt(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                          const QELPivot& d, const QELEngineRecord& data, bool ext) const;
  // {nominal B/XA, nominal D/XA}; {0, 0} when the type has no row.
  std::array<double, 2> getPrettyMWRatios(int32_t id, double _baxa, double _daxa,
                                          const QELEngineRecord& data) const;

  // Partial patterns.
  bool checkForPartialPattern(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                              const QELEngineRecord& data);
  bool checkForValidPartialPattern(double loprice, double highprice, int32_t bar,
                                   const QELPattern& g, const QELEngineRecord& data);
  bool checkInitialRatios(double bcab, double cdbc, const QELEngineRecord& data) const;
  bool checkInitialRatiosStrict(double bcab, double cdbc, const QELEngineRecord& data) const;
  double findCDBC(int32_t _dir, double b, double c, double xa) const;
  double findABCD(int32_t _dir, double a, double b, double c, double xa) const;

  // Targets, stop and terminal bar.
  double getT1(const QELPattern& g, double m) const;
  double getT2(const QELPattern& g, double m) const;
  double getStop(const QELPattern& g, double m) const;
  bool setTerminalBar(QELPattern& g, const QELEngineRecord& data);

  // XABCD patterns.
  bool isMWPatternConfirmed(int32_t pattern, QELPattern& g, const QELEngineRecord& data,
                            bool justtesting);
  bool scanForAltPattern(QELPattern& g, const QELEngineRecord& data, bool justtesting);
  bool scanForAltPatternTest(QELPattern& g, const QELEngineRecord& data, const QELPivot& pivotD,
                             int32_t bar);

  // AB=CD.
  // Whether D completes the AB=CD (or its extension) of a, b, c; the engine stores what passes.
  bool checkABCDPattern(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                        const QELPivot& d, const QELEngineRecord& data);
  bool checkABCDPatternExt(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                           const QELPivot& d, const QELEngineRecord& data);
  bool checkFinalABCDPattern(const QELPattern& g, const QELPivot& a, const QELPivot& b,
                             const QELPivot& c, const QELPivot& d, const QELEngineRecord& data);
  bool checkABCDAlignment(QELPattern& g, const QELEngineRecord& data, const QELPivot& a,
                          const QELPivot& b, const QELPivot& c, const QELPivot& d, int32_t pat);
  void createABCDZoneRatios(QELPattern& g, const QELEngineRecord& data);

  // Shark and 5-0.
  bool isShark(QELPattern& g, const QELEngineRecord& data, const QELPivot& pivot);
  bool isThisBarShark(QELPattern& g, QELEngineRecord& data, const QELPivot& pivot);
  bool isFiveOh(QELPattern& g, const QELEngineRecord& data, const QELPivot& pivot);
  double findSharkABCD(int32_t _dir, double c, double d, double e, double ob) const;
  bool setTerminalBarShark(QELPattern& g, const QELEngineRecord& data, double ratio);

  // Potential XABCD patterns on the forming bar.
  // On success g is the potential pattern found (its identifier still the partial's); the
  // engine lists it. On failure g may hold a provisional D.
  bool isMWPatternPotential(int32_t pattern, QELPattern& g, const QELEngineRecord& data,
                            int32_t bar);
  bool scanForAltPatternTestP(QELPattern& g, const QELEngineRecord& data, int32_t bar);

 private:
  bool isTypeShown(int32_t pattern, const QELEngineRecord& data) const;
  // First bar after startBar up to endBar that reached level, when endBar itself reached it.
  bool terminalSearch(QELPattern& g, const QELEngineRecord& data, double level, int32_t startBar,
                      int32_t endBar);
};
