// Image library front end.
