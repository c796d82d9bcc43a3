// The main view: the products of the product model, the selected one with its one action.
import { watch } from "../bridge.js";
import { run, element } from "../control.js";
import { actionLabel, actionMethod } from "../format.js";

let selected = "";

function renderProduct(target, product) {
  target.replaceChildren();
  if (!product) {
    target.append(element("p", "No products are known yet.", "notice"));
    return;
  }
  target.append(element("h3", product.productTitle || product.productId));
  if (!product.hasPlatformSupport) {
    target.append(element("p", "This game is not available on this computer.", "notice"));
    return;
  }
  const method = actionMethod(product);
  const button = element("button", actionLabel(product), "action");
  button.type = "button";
  button.disabled = !method;
  if (method) {
    button.dataset.method = method;
    button.addEventListener("click", () => run(button, method, product.productId));
  }
  target.append(button, element("p", product.isInstalled ? "Installed" : "Not installed", "state"),
                element("p", "", "error"));
}

export function mount() {
  const list = document.getElementById("products");
  const detail = document.getElementById("product");
  watch("productInfo", (info) => {
    const products = (info && info.products) ? Object.values(info.products) : [];
    if (!products.some((p) => p.productId === selected)) selected = products.length ? products[0].productId : "";
    list.replaceChildren(...products.map((product) => {
      const item = element("li");
      const button = element("button", product.productTitle || product.productId);
      button.type = "button";
      button.setAttribute("aria-pressed", String(product.productId === selected));
      button.addEventListener("click", () => {
        selected = product.productId;
        list.querySelectorAll("button").forEach((b) => b.setAttribute("aria-pressed", String(b === button)));
        renderProduct(detail, product);
      });
      item.append(button);
      return item;
    }));
    renderProduct(detail, products.find((p) => p.productId === selected));
  });
}
