(message [text/plain]"Hello,\tworld!\n"
  (id #4a 6f 65#) (sig 4|YWJj|))
