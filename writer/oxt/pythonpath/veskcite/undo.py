"""Each command as one step of Writer's undo, with what that undo does not restore."""
