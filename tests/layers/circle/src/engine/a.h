// Part of a.
