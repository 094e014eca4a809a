"""Renders the validation photos: one JPEG and one JSON per photo, and _index.json.

    /usr/bin/python3 tools/train/valgen --out DIR [--count 200] [--seed 777] [--jobs 4]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import valgen  # noqa: E402
from valgen import folder  # noqa: E402

if __name__ == "__main__":
    folder.main("Renders the independent validation photos.", 777, valgen.render_photo, "valgen")
