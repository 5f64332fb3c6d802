# Installing the program and packaging it for download.
