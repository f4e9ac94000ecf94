(03:abc #616# "a\qb"
 [4:mime(1:x) {} &)
