// The search box at the top of a result page repeats the query the page's heading names,
// ready to be refined.
(function () {
  var main = document.querySelector("main"), box = document.getElementById("q");
  var named = main && main.querySelector("b");
  if (box && !box.value && named && main.textContent.trim().indexOf("The search for ") === 0)
    box.value = named.textContent.trim();
})();
