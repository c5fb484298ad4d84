"""scan_many(): scan a whole market, on local processes or on a Dask cluster.

A task is a run of items: one run of the qelvane program scans its files from the first bar to the
last record in native code (`qelvane scan --jobs 1`), so a worker costs what the program's own
worker costs, and the rows are the program's records. The runs go side by side as programs of
their own: up to `jobs` at a time from this process, which makes the rows of one while the others
scan, or on the workers of a Dask cluster, one at a time on each.
"""

import os

from . import programscan
from .scanning import _is_dataframe

LEAD_COLUMNS = ("item", "symbol", "list", "index", "error")


def _is_path(item):
    return isinstance(item, (str, bytes, os.PathLike))


def _symbol_of(item, k):
    if _is_path(item):
        return programscan.stem_of(os.fsdecode(item))
    return str(getattr(item, "attrs", {}).get("symbol", "item%d" % k))


def _have_pandas():
    try:
        import pandas  # noqa: F401
        return True
    except ImportError:
        return False


def _scan_group(group, options, jobs=1):
    """The records of a run of (k, item) pairs, in order: (a DataFrame, the records' shapes)
    where pandas is installed, else (a list, None). An item that fails is one record with
    "error" set. Up to `jobs` runs of the program scan at a time."""
    with programscan.TempFolder() as folder:
        paths, relabels, symbols, failed = [], {}, {}, {}
        for k, item in group:
            symbols[k] = _symbol_of(item, k)
            try:
                if _is_path(item):
                    path = os.fsdecode(item)
                    if os.path.isdir(path):
                        raise ValueError("%s is a folder; pass its price files" % path)
                elif _is_dataframe(item):
                    # Named by position: a symbol is not a safe file name.
                    path, relabels[k] = programscan.frame_file(item, folder, "item%d.csv" % k)
                else:
                    raise TypeError("an item is a price file's path or a DataFrame, not %s"
                                    % type(item).__name__)
            except (ValueError, TypeError, KeyError, OSError) as e:
                failed[k] = "%s: %s" % (type(e).__name__, e)
                continue
            paths.append((k, path))
        frames = {k: path for k, path in paths if k in relabels}
        # Several runs per job, so that the records of one become rows while the next scans.
        size = max(4, -(-len(paths) // (8 * jobs)))
        parts = [_rows([(k, [], error) for k, error in failed.items()], symbols, relabels)]
        for results in programscan.scan_batches(programscan.batches_of(paths, size), options,
                                                folder, jobs):
            results = [(k, records, programscan.frame_message(error, frames[k])
                        if error and k in frames else error) for k, records, error in results]
            parts.append(_rows(results, symbols, relabels))
    if not _have_pandas():
        return sorted((r for part, _ in parts for r in part), key=lambda r: r["item"]), None
    shapes = [s for _, part in parts for s in part]
    frame = programscan.concat_frames([f for f, _ in parts],
                                      programscan.columns_of(shapes, LEAD_COLUMNS))
    # Items in order, each item's records in the program's order.
    return frame.sort_values("item", kind="stable").reset_index(drop=True), shapes


def _rows(results, symbols, relabels):
    """The rows of some items' (k, records, error): a DataFrame where pandas is installed."""
    out = []
    for k, records, error in results:
        relabel = relabels.get(k)
        for r in records:
            r = dict(r, item=k, symbol=symbols[k])
            out.append(programscan.relabeled(r, relabel) if relabel else r)
        if error:
            out.append({"item": k, "symbol": symbols[k], "error": error})
    if not _have_pandas():
        return out, None
    shapes = [programscan.shape_of(r) for r in out]
    return programscan.records_frame(out, LEAD_COLUMNS, shapes), list(dict.fromkeys(shapes))


def _lost(group, error):
    return _rows([(k, [], error) for k, _ in group], {k: _symbol_of(it, k) for k, it in group}, {})


def _groups(indexed, workers):
    # Two tasks per worker: each ends on rows that no scan overlaps, and a worker that is slower
    # than the others still gets its share.
    size = max(1, -(-len(indexed) // (workers * 2)))
    return [indexed[i:i + size] for i in range(0, len(indexed), size)]


def scan_many(items, client=None, jobs=None, total_bars=1000, every_bar=False, timeframe=None,
              **settings):
    """Scans many price series, each as `qelvane scan` scans a file.

    items: paths of price files and/or pandas DataFrames (open, high, low, close columns; the
        symbol from df.attrs["symbol"], else "item<N>"), or Dask futures of DataFrames already
        scattered to the cluster.
    client: a dask.distributed Client: the items are scanned on the cluster's workers (paths must
        be readable there, e.g. on a shared file system, and the qelvane program installed;
        frames are sent over). Without one, `jobs` programs at a time on this machine (default:
        the number of cores).
    total_bars, every_bar, timeframe, settings: as for scan(). A bad setting raises ValueError
        once, before any item is scanned.

    Returns the patterns of all items in input order, one row per pattern: "item" (the item's
    position), "symbol", "list", "index", "error", then the program's record: "type" (the name)
    and "direction" ("bullish" or "bearish"), "shown", "start" and "end", each point's "X_date",
    "X_price" and "X_bar" (file bar number), the completion point, status and levels as the
    record names them, then the engine's own fields beside them ("PType", "Pattern", "D.PValue",
    ...; one whose name the record uses as "pattern.NAME"). Dates are datetime64. A pandas
    DataFrame where pandas is installed, else a list of the program's records with "item".

    An item that fails gives one row with "error" set and no pattern. A program that dies
    (killed, out of memory) has its files scanned once more, each alone; a file that kills it
    again is an error row, as is every item of a task whose Dask worker was lost.
    """
    items = list(items)
    options = programscan.scan_arguments(total_bars, every_bar, settings, timeframe)
    indexed = list(enumerate(items))
    if client is not None:
        workers = max(1, sum(client.nthreads().values()))
        groups = _groups(indexed, workers)
        futures = client.map(_scan_group, groups, options=options, pure=False)
        parts = []
        for group, future in zip(groups, futures):
            try:
                parts.append(future.result())
            except ValueError:
                client.cancel(futures)
                raise
            except Exception as e:  # noqa: BLE001 - a lost worker loses only its task's items
                parts.append(_lost(group, "%s: %s" % (type(e).__name__, e)))
    else:
        # This process makes every row while `jobs` programs scan: rows made on threads would
        # take turns at one interpreter lock.
        jobs = max(1, int(jobs or os.cpu_count() or 1))
        parts = [_scan_group(indexed, options, jobs)] if indexed else []
    if not _have_pandas():
        return [r for part, _ in parts for r in part]
    # The columns of all the records, in one order whatever the parts were.
    shapes = [s for _, part in parts for s in part]
    return programscan.concat_frames([f for f, _ in parts],
                                     programscan.columns_of(shapes, LEAD_COLUMNS))
