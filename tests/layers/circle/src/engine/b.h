// Part of b.
