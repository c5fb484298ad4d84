/*
 * scan_csv: find harmonic patterns in a price file with qelcore's public C interface.
 *
 *   scan_csv FILE.csv [BARS]
 *
 * FILE.csv has the header Date,Open,High,Low,Close[,Volume], oldest bar first. The newest BARS
 * bars (default 1000, the pattern study's "Total Bars To Use"; 0 = all) are fed to one pattern
 * engine as a chart study feeds it, then the patterns are printed.
 */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qelcore.h>

typedef struct {
  double open, high, low, close;
} Bar;

static const char* typeName(int type) {
  switch (type) {
    case QEL_PAT_ABCD: return "AB=CD";
    case QEL_PAT_ABCD_EXT: return "AB=CD ext";
    case QEL_PAT_BUTTERFLY: return "Butterfly";
    case QEL_PAT_CRAB: return "Crab";
    case QEL_PAT_DEEPCRAB: return "Deep Crab";
    case QEL_PAT_GARTLEY: return "Gartley";
    case QEL_PAT_GARTLEY886: return "Gartley886";
    case QEL_PAT_BAT: return "Bat";
    case QEL_PAT_ALTBAT: return "Alt Bat";
    case QEL_PAT_SHARK: return "Shark";
    case QEL_PAT_FIVEO: return "5-0";
    default: return "?";
  }
}

/* Reads the next comma-separated number of line at *p; 0 when there is none. */
static int nextNumber(char** p, double* out) {
  char* s = *p;
  if (s == NULL || *s == '\0') return 0;
  char* end;
  errno = 0;
  *out = strtod(s, &end);
  if (end == s || errno == ERANGE || !isfinite(*out)) return 0;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end == ',') ++end;
  else if (*end != '\0' && *end != '\r' && *end != '\n') return 0;
  *p = end;
  return 1;
}

/* Loads the bars of path into *bars; returns the count, or -1 after printing why. */
static long readBars(const char* path, Bar** bars) {
  FILE* f = fopen(path, "r");
  if (f == NULL) {
    fprintf(stderr, "scan_csv: cannot open %s: %s\n", path, strerror(errno));
    return -1;
  }
  char line[512];
  long n = 0, cap = 0, lineNo = 1;
  *bars = NULL;
  const char* header = fgets(line, sizeof line, f);
  if (header != NULL && strncmp(header, "\xEF\xBB\xBF", 3) == 0) header += 3; /* UTF-8 mark */
  if (header == NULL || strncmp(header, "Date,Open,High,Low,Close", 24) != 0) {
    fprintf(stderr, "scan_csv: %s: line 1: the header must be Date,Open,High,Low,Close[,Volume]\n",
            path);
    fclose(f);
    return -1;
  }
  while (fgets(line, sizeof line, f) != NULL) {
    ++lineNo;
    if (line[0] == '\n' || line[0] == '\r' || line[0] == '\0') continue;
    char* p = strchr(line, ',');
    Bar b;
    if (p != NULL) ++p;
    if (p == NULL || !nextNumber(&p, &b.open) || !nextNumber(&p, &b.high) ||
        !nextNumber(&p, &b.low) || !nextNumber(&p, &b.close)) {
      fprintf(stderr, "scan_csv: %s: line %ld: expected a date and four finite prices\n", path,
              lineNo);
      free(*bars);
      fclose(f);
      return -1;
    }
    if (n == cap) {
      cap = cap ? 2 * cap : 1024;
      Bar* grown = realloc(*bars, (size_t)cap * sizeof(Bar));
      if (grown == NULL) {
        fprintf(stderr, "scan_csv: out of memory\n");
        free(*bars);
        fclose(f);
        return -1;
      }
      *bars = grown;
    }
    (*bars)[n++] = b;
  }
  fclose(f);
  return n;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: scan_csv FILE.csv [BARS]\n");
    return 2;
  }
  long want = 1000;
  if (argc == 3) {
    char* end;
    want = strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || want < 0) {
      fprintf(stderr, "scan_csv: BARS must be a whole number >= 0, not \"%s\"\n", argv[2]);
      return 2;
    }
  }
  Bar* bars;
  const long n = readBars(argv[1], &bars);
  if (n < 0) return 1;
  const long start = want > 0 && n > want ? n - want : 0;

  const int32_t h = initEngine();
  if (h < 0) {
    fprintf(stderr, "scan_csv: initEngine failed with %d\n", h);
    free(bars);
    return 1;
  }
  /* The engine starts with the pattern study's default settings; setBooleanParams and
   * setNonBooleanParams change them. */
  for (long k = start; k < n; ++k) {
    const int32_t j = (int32_t)(k - start);
    /* A chart hands the study single-precision prices; rounding to float finds the chart's
     * patterns. */
    const int32_t rc = qelFeedBar(h, (float)bars[k].open, (float)bars[k].high, (float)bars[k].low,
                                  (float)bars[k].close, j);
    if (rc != QEL_OK) {
      fprintf(stderr, "scan_csv: addQuote failed with %d at bar %ld\n", rc, k);
      closeEngine(h);
      free(bars);
      return 1;
    }
  }
  const int32_t confirmed = primaryScan(h);
  /* QEL_SCAN_PENDING, QEL_SCAN_POTENTIAL or QEL_SCAN_NONE; QEL_INVALID: nothing to extend */
  const int32_t forming = secondaryScan(h);
  if (confirmed < 0 || forming < QEL_INVALID) {
    fprintf(stderr, "scan_csv: scan failed (primaryScan %d, secondaryScan %d)\n", confirmed,
            forming);
    closeEngine(h);
    free(bars);
    return 1;
  }
  printf("bars %ld (from file bar %ld)\n", n - start, start);
  printf("confirmed %d pending %d potential %d\n", getConfirmedCount(h), getPendingCount(h),
         getPotentialCount(h));

  static const struct {
    int32_t list;
    const char* name;
  } lists[] = {{QEL_LIST_CONFIRMED, "confirmed"},
               {QEL_LIST_PENDING, "pending"},
               {QEL_LIST_POTENTIAL, "potential"}};
  for (size_t l = 0; l < sizeof lists / sizeof lists[0]; ++l) {
    const int32_t count = lists[l].list == QEL_LIST_CONFIRMED ? getConfirmedCount(h)
                          : lists[l].list == QEL_LIST_PENDING ? getPendingCount(h)
                                                              : getPotentialCount(h);
    for (int32_t idx = 0; idx < count; ++idx) {
      if (requestPattern(lists[l].list, h, idx) != QEL_ITEM_COUNT) continue;
      double item[QEL_ITEM_COUNT];
      for (int32_t i = 0; i < QEL_ITEM_COUNT; ++i) item[i] = requestPatternItem(h, i);
      printf("%-9s %2d %-10s %-4s bars %5.0f-%5.0f D %.5f stop %.5f T1 %.5f T2 %.5f\n",
             lists[l].name, idx, typeName((int)item[QEL_ITEM_PATTERN]),
             item[QEL_ITEM_PTYPE] > 0 ? "bull" : "bear", item[QEL_ITEM_PSTART],
             item[QEL_ITEM_PEND], item[QEL_ITEM_D_PVALUE], item[QEL_ITEM_STOP], item[QEL_ITEM_T1],
             item[QEL_ITEM_T2]);
    }
  }
  closeEngine(h);
  free(bars);
  return 0;
}
