"""What the tests of more than one command share."""
