// placeholder until the socket layer lands
