"""VeskCite in LibreOffice Writer: citations and a bibliography from the VeskCite library."""
