// The side bar's products: the Java-based game first (played through its installations, not a
// product of the product model), then the products of "productInfo". Pure.

export const javaGame = {
  productId: "java",
  productTitle: "Quillmere",
  subtitle: "Java game",
  hasPlatformSupport: true,
  art: "art/java.svg",
  // Its one action plays an installation (a launch profile's id): the launcher prepares its
  // files, then starts the game.
  method: "downloadConfiguration",
  arguments: (installation) => [installation, true],
  // The product id the launches of its installations carry in "gameInstances".
  instanceProductId: "quillmere-java",
  pages: ["installations", "skins", "votes"],
};

const art = { corvane: "art/corvane.svg", torvanel: "art/torvanel.svg" };

// Every product the side bar lists, in order.
export function libraryOf(info) {
  const products = info && info.products ? Object.values(info.products) : [];
  return [javaGame, ...products.map((product) => ({
    ...product,
    productTitle: product.productTitle || product.productId,
    subtitle: product.hasPlatformSupport ? "" : "Not available on Linux",
    art: art[product.productId] || "art/product.svg",
    pages: [],
  }))];
}

// The product to show: the one the user chose while it is listed, else the first that runs
// here; one this platform cannot run is never chosen for the user.
export function selectedOf(list, chosen) {
  return list.find((product) => product.productId === chosen)
    || list.find((product) => product.hasPlatformSupport) || null;
}

// A product's work: its latest game instance in "gameInstances" and its download entry in
// "downloads" (the one its game names, else the installers' "download-lanyte-"/"download-uwp-"
// entry).
export function workOf(productId, downloads, games) {
  const instances = Object.values((games && games.instances) || {});
  const game = instances.filter((instance) => instance.productId === productId).pop();
  const pool = (downloads && downloads.pool) || {};
  const download = (game && game.downloadId && pool[game.downloadId])
    || pool[`download-lanyte-${productId}`] || pool[`download-uwp-${productId}`];
  return { game, download };
}

// The name a download is known by: its game's product (the Java-based game by the product id
// its launches carry), a product named in its id, or "Download"; never the entry's id.
export function downloadTitle(entry, instances, products) {
  const instance = (instances || []).find((game) => game.id === entry.gameInstanceId);
  const productId = instance && instance.productId;
  const named = (products || []).find((p) => productId && (p.productId === productId || p.instanceProductId === productId))
    || (products || []).find((p) => String(entry.id).split(/[-_]/).includes(p.productId));
  return named ? named.productTitle : "Download";
}
