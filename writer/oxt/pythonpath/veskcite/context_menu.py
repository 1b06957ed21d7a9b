"""Edit Citation on the right-click menu over a citation."""
