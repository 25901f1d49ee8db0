// placeholder: the host layer is filled in by its own modules
