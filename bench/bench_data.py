"""What the benchmarks' data generators share: a walk over this machine's
files, the same for the native data (run-bench.sh) and the Wine data
(wine_bench.py)."""
import os


def files(root, accept):
    """Regular files under root in sorted order (no links), those accepted."""
    for folder, subfolders, names in os.walk(root):
        subfolders.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            if accept(path):
                yield path
