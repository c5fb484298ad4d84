"""Exceptions for the result codes of the qelcore exports."""


class QelError(RuntimeError):
    """An export returned a failure code. `function` is the export, `code` its result."""

    def __init__(self, function, code, message=None):
        self.function = function
        self.code = code
        text = "%s returned %s" % (function, _format_code(code))
        if message:
            text += ": " + message
        super().__init__(text)


class InvalidHandleError(QelError):
    """The handle is not in the family's table (-1, or -99 / -100 for the getters that use them)."""


class RefusedError(QelError, ValueError):
    """The engine refused the operation (-1): a bar with a NaN, infinite or too large price, a
    secondary scan with nothing to scan."""


class FailureError(QelError):
    """The operation failed inside the library (-2, -299, -200 and their double forms)."""


class OutOfMemoryError(QelError, MemoryError):
    """The library ran out of memory (-3, pattern engines only)."""


class ClosedError(ValueError):
    """The object's engine has been closed."""


def _format_code(code):
    if isinstance(code, float) and code.is_integer():
        return "%.1f" % code
    return str(code)


def check_int(function, code, refused=None):
    """Raises the exception for a negative int32 result of a pattern or oscillator export."""
    if code >= 0:
        return code
    if code == -1:
        raise RefusedError(function, code, refused) if refused else InvalidHandleError(function, code)
    if code == -3:
        raise OutOfMemoryError(function, code)
    if code == -99:
        raise InvalidHandleError(function, code)
    raise FailureError(function, code)


def check_double(function, value, invalid, failure):
    """Raises for a getter's invalid-handle or failure value; other values pass."""
    if value == invalid:
        raise InvalidHandleError(function, value)
    if value == failure:
        raise FailureError(function, value)
    return value
