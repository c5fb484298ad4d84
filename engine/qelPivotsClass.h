#pragma once
// Pivot store of a pattern engine: swing highs and lows in the order found, their strengths and
// the range queries the rules ask of them.
#include <mutex>

#include "model/qelRecords.h"
#include "model/qelRecursiveLock.h"

class QELPivotsCL {
 public:
  QELPivotsCL();
  QELPivotsCL(const QELPivotsCL&) = delete;
  QELPivotsCL& operator=(const QELPivotsCL&) = delete;

  int32_t getLen() const;
  // Appends a pivot; its PX becomes its position in the list (the PX argument is not used).
  bool addPivot(int32_t PType, double PValue, int32_t PBar, int32_t PStren, int32_t PX);
  // The pivot at list position idx; a zero pivot outside the list.
  QELPivot getPivot(int32_t idx) const;

  // Tests the bar that has just received enough newer bars and stores what it finds.
  bool checkForPivot(int32_t which, int32_t strength, int32_t offset, int32_t bars,
                     QELEngineRecord& data);
  // -i for the i-th bar before idx, 99 when there is none.
  int32_t swingHighBar(int32_t idx, int32_t which, int32_t strength, int32_t offset, int32_t bars,
                       const TQELQuotes& quotes) const;
  int32_t swingLowBar(int32_t idx, int32_t which, int32_t strength, int32_t offset, int32_t bars,
                      const TQELQuotes& quotes) const;
  double HH(int32_t idx, int32_t offset, int32_t bars, const TQELQuotes& quotes) const;
  double LL(int32_t idx, int32_t offset, int32_t bars, const TQELQuotes& quotes) const;

  int32_t getStren(int32_t idx, const QELPivot& piv, const QELEngineRecord& data) const;
  // Measures piv's strength once (PStren -1) and keeps it in piv.
  bool checkStren(int32_t idx, QELPivot& piv, const QELEngineRecord& data) const;
  // The strengths a scan measures into the list are noted from begin to end; a scan that
  // failed (out of memory) takes them back, so that its retry measures as a clean scan does.
  void beginMeasureJournal() const;
  void endMeasureJournal(bool undo);
  // stren -99: use the strength stored in the pattern's anchor pivot.
  bool checkPivotStrength(const QELPattern& g, int32_t stren) const;
  // The strength g's anchor needs (INT32_MIN when its type has no anchor): for any stren but
  // -99, checkPivotStrength(g, stren) is stren >= strengthNeeded(g).
  static int32_t strengthNeeded(const QELPattern& g);

  double findLowest(int32_t pstart, int32_t pend) const;
  double findHighest(int32_t pstart, int32_t pend) const;
  // What the two range queries answer when no pivot in the range goes beyond them.
  static constexpr double kNoLowest = 99999999.99;
  static constexpr double kNoHighest = -9999999.99;
  // For the engine's full rebuild: every range query reads the pivots one by one.
  void setLinearRanges(bool on) { _linear = on; }
  // A pivot with every field 0 when there is none.
  QELPivot getHighestPivot(int32_t pstart, int32_t pend) const;
  QELPivot getLowestPivot(int32_t pstart, int32_t pend) const;

  // The list itself, for the settings record's reference and for the scans that measure
  // strengths in place.
  TQELPivots* pivotsArray() { return &_pivots; }
  const TQELPivots* pivotsArray() const { return &_pivots; }

  mutable qel::RecursiveLock critX;

 private:
  // The owning engine's scans and its rules' queries run under the engine's lock (the store's
  // only way in) and take these.
  friend class QELEngineCL;
  friend class QELEngineServices;
  double findLowest(std::adopt_lock_t, int32_t pstart, int32_t pend) const;
  double findHighest(std::adopt_lock_t, int32_t pstart, int32_t pend) const;

  TQELPivots _pivots;
  // Lowest and highest value of each run of 2^k whole blocks of kBlock pivots, from every block
  // on (level k), so that a range query reads two entries for its whole blocks. Pivots are only
  // appended and their values never change; the levels catch up with the list on the next
  // query. A tie keeps the earlier value, as a scan from the left does.
  static constexpr size_t kBlock = 4;
  // Runs of at most 2^kTopLevel blocks are kept: the scans ask about stretches within a
  // pattern's length, and each further level would cost as much room as the first.
  static constexpr size_t kTopLevel = 8;
  // A cache the queries bring up to date, under the lock guarding the store.
  mutable std::vector<std::vector<double>> _lowLevels, _highLevels;
  mutable size_t _blocked = 0;  // pivots seen by the levels
  mutable bool _barOrdered = true;  // every pivot's bar at or after the one before
  bool _linear = false;
  // List places measured since the journal began (places fit 32 bits: a pivot is on a bar).
  mutable std::vector<uint32_t> _measured;
  mutable bool _journalOn = false;
  // Only a list that has grown (or was replaced) since the last query needs the work.
  void syncBlocks() const {
    if (_pivots.size() != _blocked) catchUpBlocks();
  }
  void catchUpBlocks() const;  // on any failure the cache is emptied, never left half-built
  void syncBlocksOrThrow() const;
  template <class Extreme>
  static double topRuns(size_t bi, size_t be, double v, Extreme better,
                        const std::vector<double>& top);
  template <class Extreme>
  double rangeExtreme(int32_t pstart, int32_t pend, double start, Extreme better,
                      const std::vector<std::vector<double>>& levels) const;
  template <class Better>
  QELPivot extremePivot(int32_t pstart, int32_t pend, int32_t kind, Better better) const;
};
