// A user-interface header.
