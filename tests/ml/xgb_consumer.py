"""Reads a model and metrics file back with XGBoost's and CPython's own readers.

usage: xgb_consumer.py EXPECT.json

EXPECT.json: {"model": path, "attributes": {...}, "rows": [[...]], "proba": [[...]],
              "metrics": path}. Exits 0 and prints "ok" when XGBoost loads the model with
exactly those attributes and feature names and predicts the same probabilities, and the
metrics file is JSON whose keys come in the documented order and whose text is what
json.dumps(indent=2) writes.
"""
import json
import sys

import numpy as np
import xgboost as xgb

expect = json.load(open(sys.argv[1], encoding="utf-8"))
booster = xgb.Booster(model_file=expect["model"])
assert booster.attributes() == expect["attributes"], booster.attributes()
assert booster.feature_names == json.loads(expect["attributes"]["features"]), booster.feature_names
rows = np.asarray(expect["rows"], dtype=np.float32)
proba = booster.predict(xgb.DMatrix(rows, feature_names=booster.feature_names)).reshape(len(rows), -1)
diff = np.abs(proba - np.asarray(expect["proba"])).max()
assert diff <= 1e-6, (diff, proba.tolist(), expect["proba"])

text = open(expect["metrics"], encoding="utf-8").read()
metrics = json.loads(text)
assert list(metrics) == ["n_examples", "n_robots", "type", "axis"], list(metrics)
assert list(metrics["type"]) == ["accuracy", "macro_f1", "labels", "confusion", "report"], list(metrics["type"])
assert json.dumps(metrics, indent=2) + "\n" == text
print("ok")
