"""Citations and the bibliography in a Writer document: finding, inserting,
editing and refreshing them through the service."""
