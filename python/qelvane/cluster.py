"""scan_many(): scan a whole market, on local processes or on a Dask cluster.

One process runs one pattern-engine call at a time (qelcore's family lock), so engines run side by
side only in processes of their own: each worker process loads qelcore once and scans the items
it is given.
"""

import os

from .files import read_csv
from .scanning import _flatten_into, _is_dataframe, _rows_of_dataframe, scan


def _symbol_of(item, k):
    if _is_dataframe(item):
        return str(getattr(item, "attrs", {}).get("symbol", "item%d" % k))
    return os.path.splitext(os.path.basename(str(item)))[0]


def _scan_item(k, item, settings):
    """The records of one item; a failure is one error record, so that it loses no other result."""
    symbol = _symbol_of(item, k)
    try:
        bars = _rows_of_dataframe(item)[0] if _is_dataframe(item) else read_csv(os.fspath(item))
        found = scan(bars, symbol=symbol, **settings)
    except Exception as e:  # noqa: BLE001 - every failure becomes the item's error record
        return [{"item": k, "symbol": symbol, "error": "%s: %s" % (type(e).__name__, e)}]
    return [dict(r, item=k) for r in found]


def _scan_batch(batch, settings):
    return [_scan_item(k, item, settings) for k, item in batch]


def _flatten(records):
    rows = []
    for r in records:
        row = {"item": r["item"], "symbol": r["symbol"], "list": r.get("list"),
               "index": r.get("index"), "error": r.get("error")}
        _flatten_into(row, r.get("pattern") or {})
        rows.append(row)
    return rows


def scan_many(items, client=None, jobs=None, total_bars=1000, every_bar=False, **settings):
    """Scans many price series, each with its own pattern engine, as scan() does.

    items: paths of price files and/or pandas DataFrames (open, high, low, close columns; the
        symbol from df.attrs["symbol"], else "item<N>").
    client: a dask.distributed Client: the items are scanned on the cluster's workers (paths must
        be readable there, e.g. on a shared file system; frames are sent over). Without one, a
        pool of `jobs` local processes (default: the number of cores).
    total_bars, every_bar, settings: as for scan().

    Returns the patterns of all items in input order, with the item's position in "item" and the
    symbol in "symbol": one pandas DataFrame (points flattened as "A.PBar", ...) where pandas is
    installed, else a list of records. An item that fails gives one record with "error" set and
    no pattern.
    """
    items = list(items)
    settings = dict(settings, total_bars=total_bars, every_bar=every_bar)
    indexed = list(enumerate(items))
    if client is not None:
        futures = client.map(_scan_item, [k for k, _ in indexed], [it for _, it in indexed],
                             settings=settings, pure=False)
        per_item = client.gather(futures)
    else:
        jobs = jobs or os.cpu_count() or 1
        if jobs <= 1 or len(items) <= 1:
            per_item = [_scan_item(k, item, settings) for k, item in indexed]
        else:
            from concurrent.futures import ProcessPoolExecutor
            # A batch per task: a file scans in milliseconds, a task round trip costs about as much.
            size = max(1, len(indexed) // (jobs * 4))
            batches = [indexed[i:i + size] for i in range(0, len(indexed), size)]
            with ProcessPoolExecutor(max_workers=jobs) as pool:
                per_item = [r for done in pool.map(_scan_batch, batches, [settings] * len(batches))
                            for r in done]
    records = [r for found in per_item for r in found]
    try:
        import pandas as pd
    except ImportError:
        return records
    rows = _flatten(records)
    columns = ["item", "symbol", "list", "index", "error"]
    for row in rows:
        for key in row:
            if key not in columns:
                columns.append(key)
    return pd.DataFrame(rows, columns=columns)
