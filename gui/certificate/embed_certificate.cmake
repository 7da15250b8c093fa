# Writes OUTPUT from TEMPLATE with the text of PEM_FILE in place of @PEM@.
file(READ "${PEM_FILE}" PEM)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
