"""Daily bars from intraday bars, made with pandas and nothing of the program's: the reference
the program's --timeframe 1d is checked against. Exits 77 without pandas."""
import sys

try:
    import pandas as pd
except ImportError:
    sys.exit(77)

bars = pd.read_csv(sys.argv[1], parse_dates=["Date"], index_col="Date")
daily = bars.resample("1D", label="left", closed="left").agg(
    {"Open": "first", "High": "max", "Low": "min", "Close": "last", "Volume": "sum"})
daily = daily.dropna(subset=["Open"])  # a day without bars is no bar
daily.index = daily.index.strftime("%Y-%m-%d")
daily.to_csv(sys.argv[2], index_label="Date", float_format=None)
