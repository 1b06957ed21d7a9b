"""The LibreOffice Writer extension's sources, package builder and tests."""
