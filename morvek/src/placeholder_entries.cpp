// Placeholder: keeps the library linkable until the entry points land.
