(message [text/plain]"Hello,\tworld!\n"
  (id #4a 6f 65#) (sig 3|YWJj|))
