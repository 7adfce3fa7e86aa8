# SPDX-License-Identifier: GPL-3.0-or-later
"""Every public call pickles by reference and runs in other processes: Dask
(client.map, dask.delayed, dask.bag) and multiprocessing pools."""
import inspect
import multiprocessing
import pickle

import numpy as np
import pytest

import tracel
import tracel.batch
from conftest import SAMPLES

PUBLIC_CALLS = [getattr(tracel, name) for name in tracel.__all__ if inspect.isfunction(getattr(tracel, name))]
PUBLIC_CALLS += [tracel.batch.run, tracel.batch.main]


@pytest.mark.parametrize("call", PUBLIC_CALLS, ids=lambda c: c.__qualname__)
def test_every_public_call_pickles_by_reference_and_has_a_signature(call):
    assert pickle.loads(pickle.dumps(call)) is call
    assert len(pickle.dumps(call)) < 100  # a name, not a copy
    inspect.signature(call)
    assert call.__doc__


ERRORS = [
    (tracel.ImageNotFoundError, lambda d: d / "missing.png"),
    (tracel.NotAnImageError, lambda d: d),
    (tracel.DamagedImageError, lambda d: (d / "cut.png").write_bytes((SAMPLES / "chelsea.png").read_bytes()[:900]) and d / "cut.png"),
]


@pytest.mark.parametrize("error,make", ERRORS, ids=lambda e: getattr(e, "__name__", ""))
def test_errors_pickle_with_what_they_say(error, make, tmp_path):
    with pytest.raises(error) as raised:
        tracel.read(make(tmp_path))
    back = pickle.loads(pickle.dumps(raised.value))
    assert type(back) is error
    assert (back.errno, back.strerror, back.filename, back.code, str(back)) == (
        raised.value.errno, raised.value.strerror, raised.value.filename, raised.value.code,
        str(raised.value))


def pictures(tmp_path, count=4):
    photo = tracel.read(SAMPLES / "chelsea.png")
    paths = []
    for i in range(count):
        path = tmp_path / f"p{i}.png"
        tracel.write(path, np.roll(photo, 17 * i, axis=1))
        paths.append(str(path))
    return paths


def test_a_process_pool_maps_read_and_draw(tmp_path):
    paths = pictures(tmp_path)
    with multiprocessing.get_context("forkserver").Pool(2) as pool:
        photos = pool.map(tracel.read, paths)
        drawings = pool.map(tracel.draw, photos)
        with pytest.raises(tracel.ImageNotFoundError):
            pool.apply(tracel.read, (str(tmp_path / "missing.png"),))
    for path, drawing in zip(paths, drawings):
        np.testing.assert_array_equal(drawing, tracel.draw(tracel.read(path)))


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
        worker_dashboard_address="127.0.0.1:0",
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def test_dask_maps_delays_and_bags_the_calls(client, tmp_path):
    import dask
    import dask.bag

    paths = pictures(tmp_path)
    expected = [tracel.draw(tracel.read(p)) for p in paths]

    drawn = client.gather(client.map(tracel.draw, client.map(tracel.read, paths)))
    delayed = dask.compute(*[dask.delayed(tracel.draw)(dask.delayed(tracel.read)(p)) for p in paths])
    bag = dask.bag.from_sequence(paths, npartitions=2).map(tracel.read).map(tracel.draw).compute()
    for result in (drawn, delayed, bag):
        for got, want in zip(result, expected):
            np.testing.assert_array_equal(got, want)

    # A worker's failure reaches the client as the module's own exception,
    # and the client stays connected.
    with pytest.raises(tracel.ImageNotFoundError):
        client.submit(tracel.read, str(tmp_path / "missing.png")).result()
    assert client.submit(tracel.drawing_path, paths[0]).result() == tracel.drawing_path(paths[0])
    targets = [str(tmp_path / f"sketch_{i}.png") for i in range(len(paths))]
    assert client.gather(client.map(tracel.draw_file, paths, targets)) == [True] * len(paths)
