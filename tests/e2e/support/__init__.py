"""Helpers that the real-window journeys share."""
