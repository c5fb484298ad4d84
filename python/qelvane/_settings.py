"""The engine settings, as the program's table gives them (made by scripts/make-python-settings.py
from `qelvane settings --format json`; a test holds the two together). Each row: the Python name,
the program's `--set` name (None: the program has none), "switch" or "number", the place in the
parameter array, the default, the range and whether only whole numbers fit."""

SETTINGS = (
    ('bullish', 'bullish', 'switch', 0, 1, 0, 1, True),
    ('bearish', 'bearish', 'switch', 1, 1, 0, 1, True),
    ('potential', 'potential', 'switch', 2, 1, 0, 1, True),
    ('pending', 'pending', 'switch', 3, 1, 0, 1, True),
    ('abcd', 'abcd', 'switch', 4, 1, 0, 1, True),
    ('butterfly', 'butterfly', 'switch', 5, 1, 0, 1, True),
    ('crab', 'crab', 'switch', 6, 1, 0, 1, True),
    ('gartley', 'gartley', 'switch', 7, 1, 0, 1, True),
    ('bat', 'bat', 'switch', 8, 1, 0, 1, True),
    ('five_o', '5-0', 'switch', 9, 1, 0, 1, True),
    ('shark', 'shark', 'switch', 10, 1, 0, 1, True),
    ('hide_inside', 'hide-inside', 'switch', 11, 1, 0, 1, True),
    ('strict_abcd', 'strict-abcd', 'switch', 12, 1, 0, 1, True),
    ('ac_filter', 'ac-filter', 'switch', 13, 0, 0, 1, True),
    ('bd_filter', 'bd-filter', 'switch', 14, 0, 0, 1, True),
    ('deep_crab', 'deep-crab', 'switch', 15, 1, 0, 1, True),
    ('alt_bat', 'alt-bat', 'switch', 16, 1, 0, 1, True),
    ('potential_logic', 'potential-logic', 'number', 0, 3, 1, 3, True),
    ('strict_atrs', 'strict-atrs', 'number', 1, 1.5, 0.1, 20, False),
    ('min_leg_length', None, 'number', 2, 3, 0, 2147483647, True),
    ('max_leg_length', None, 'number', 3, 2000, 0, 2147483647, True),
    ('points_shared', 'points-shared', 'number', 4, 2, 0, 4, True),
    ('min_length', 'min-length', 'number', 5, 30, 20, 3000, True),
    ('max_length', 'max-length', 'number', 6, 300, 20, 3000, True),
)
