"""What the corpus checks beside this file share: the PDFs under the paths
they are given, and a text's words as every check counts them."""

import collections
import os
import unicodedata


def word_list(text):
    return unicodedata.normalize("NFKC", text).split()


def word_counts(text):
    return collections.Counter(word_list(text))


def pdf_files(paths):
    for p in paths:
        if os.path.isfile(p):
            yield p
            continue
        for root, _, names in os.walk(p):
            for n in sorted(names):
                if n.lower().endswith(".pdf"):
                    yield os.path.join(root, n)
