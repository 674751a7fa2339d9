#!/usr/bin/python3
"""Reads BMP files with Pillow, as a decoder independent of ours.

  bmp_rgb.py FILE...
      For each FILE writes FILE.rgb (red, green, blue per pixel, top line
      first) and prints "FILE WIDTH HEIGHT MODE".
"""
import sys

from PIL import Image

for path in sys.argv[1:]:
    with Image.open(path) as im:
        im.load()
        with open(path + ".rgb", "wb") as f:
            f.write(im.convert("RGB").tobytes())
        print(path, im.size[0], im.size[1], im.mode)
